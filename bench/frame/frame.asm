; A busy frame: the level scrolls on, 200 animated sprites stand on the screen in rows and two
; text lines are printed over them.
    set_word t0, 200
spawn:
    new_prio 5, figure
    dec t0
    goto_if_ne 0, spawn
    new_prio 50, texts
    set_word t1, 240
    set_word t2, 400
scroll:
    ; Right and down one step a frame, round again from the start near the far end.
    add t1, 3
    add t2, 1
    set_word t3, 1800
    test_gt t1, t3
    goto_if_eq 0, scroll_y
    set_word t1, 240
scroll_y:
    set_word t3, 700
    test_gt t2, t3
    goto_if_eq 0, scroll_go
    set_word t2, 400
scroll_go:
    camera_target t1, t2
    yield
    goto scroll

; Object n stands at column n mod 20, row n / 20 of a screen grid 24 by 60 pixels.
figure:
    set_grid_mode 1
    get_index l0
    set_word l1, l0
    mod l1, 20
    mul l1, 24
    add l1, 8
    set_word l2, l0
    div l2, 20
    mul l2, 60
    add l2, 30
    place_on_view l1, l2, 0
    set_word l3, l0
    mod l3, 3
    test_eq l3, 0
    goto_if_eq 1, figure_coin
    test_eq l3, 1
    goto_if_eq 1, figure_spike
figure_bat:
    anim_sprites_yield SPR_BAT, 2, 1, 5, 1
    goto figure_bat
figure_coin:
    anim_sprites_yield SPR_COIN, 4, 1, 4, 1
    goto figure_coin
figure_spike:
    anim_sprites_yield SPR_SPIKE, 2, 1, 6, 1
    goto figure_spike

texts:
    set_grid_mode 1
    place_on_view 0, 8, 1
texts_loop:
    draw_text TXT_HELP, 1, 0
    gfx_util.0 0, 12
    draw_text TXT_HELP2, 1, 0
    gfx_util.0 0, -12
    yield
    goto texts_loop
