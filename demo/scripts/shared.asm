; Subroutines every module of the demo calls; the package puts a copy after each module.

; Six digits of t0 from the object's position to the right (uses t1, t2).
draw_digits:
    set_word t2, SPR_DIGIT + 50
digit_loop:
    set_word t1, t0
    mod t1, 10
    add t1, t2
    draw_sprite t1
    div t0, 10
    sub t2, 10
    test_lt t2, SPR_DIGIT
    goto_if_eq 0, digit_loop
    return

; Black over the whole screen, fade percent of it.
fader:
    set_grid_mode 1
    place_on_view 0, 0, 0
fader_loop:
    test_gt fade, 0
    goto_if_eq 0, fader_wait
    set_word t0, 100
    sub t0, fade
    set_color 0, 0, 0
    set_blend_weights fade, t0
    get_screen_size t1, t2
    gfx_util.3 0, t1, t2, 0, 0
    set_blend_weights 100, 0
fader_wait:
    yield
    goto fader_loop

; The resources of the title and the level (both show the same level). Loading a module empties
; the module name, so each switch names them again.
names:
    set_object_set "sprites"
    set_text_file "text"
    set_module_name "tiles"
    set_level_data "level"
    set_botlay_set "back"
    set_botlay_data "backlay"
    return
