; Module 1: the title. The level scrolls slowly behind the logo, the menu and the best score.
; Up and down choose, Enter or a tap on an item takes it.
    set_word clock, 0
    set_word cursor, 0
    set_word fade, 100
    set_word leaving, 0
    new_prio 20, logo
    new_prio 20, menu
    new_prio 20, pointer
    new_prio 20, bestline
    new_prio 20, help
    new_prio 120, fader
    ; The camera starts in place; afterwards it glides after its target.
    camera_jump_cell 8, 11
    ; The tune, from while the screen is still black.
    snd_play SND_TITLE
control:
    inc clock
    ; The camera drifts from one end of the level to the other and back.
    set_word t1, clock
    add t1, 8
    set_word t3, 1568
    mod t1, t3
    set_word t3, 784
    test_gt t1, t3
    goto_if_eq 0, drift
    set_word t2, 1568
    sub t2, t1
    set_word t1, t2
drift:
    add t1, 120
    camera_target t1, 176
    ; Fading in, or out to the level.
    test_eq leaving, 0
    goto_if_eq 0, fading_out
    test_gt fade, 0
    goto_if_eq 0, ask
    sub fade, 10
    goto ask
fading_out:
    add fade, 10
    test_lt fade, 100
    goto_if_eq 1, wait
    ; Black: on to the level, or out of the program.
    test_eq cursor, 0
    goto_if_eq 0, quit
    call names
    load_module MOD_LEVEL
    end
quit:
    exit
    end
ask:
    ; The tune again each time it ends (nothing else plays on the title).
    snd_is_playing -1
    goto_if_ne 0, choices
    snd_play SND_TITLE
choices:
    call_if_pressed KEY_UP, up
    call_if_pressed KEY_DOWN, down
    call_if_pressed KEY_ENTER, choose
    call_if_pressed KEY_STYLUS, tap
wait:
    yield
    goto control

up:
    set_word cursor, 0
    return
down:
    set_word cursor, 1
    return
choose:
    set_word leaving, 1
    return
; A tap on an item chooses it; the controller works in screen cells of an eighth of the screen.
tap:
    set_grid_mode 1
    pointer_to_grid t0, t1
    get_screen_size t2, t3
    sar t3, 3
    mul t1, t3
    sar t1, 6
    get_screen_size t2, t3
    sar t3, 1
    sub t1, t3
    ; t1: the tap's height below the middle of the screen.
    test_lt t1, 14
    goto_if_eq 1, tap_none
    test_lt t1, 34
    goto_if_eq 1, tap_start
    test_lt t1, 54
    goto_if_eq 1, tap_quit
tap_none:
    return
tap_start:
    set_word cursor, 0
    set_word leaving, 1
    return
tap_quit:
    set_word cursor, 1
    set_word leaving, 1
    return

logo:
    set_grid_mode 1
    place_on_view 0, -96, 5
logo_loop:
    draw_sprite SPR_LOGO
    yield
    goto logo_loop

menu:
    set_grid_mode 1
    place_on_view 0, 16, 5
menu_loop:
    draw_text TXT_START, 1, 0
    gfx_util.0 0, 20
    draw_text TXT_QUIT, 1, 0
    gfx_util.0 0, -20
    yield
    goto menu_loop

pointer:
    set_grid_mode 1
pointer_loop:
    set_word t0, cursor
    mul t0, 20
    add t0, 16
    place_on_view -58, t0, 5
    draw_sprite SPR_CURSOR
    yield
    goto pointer_loop

bestline:
    set_grid_mode 1
    place_on_view -4, 72, 5
best_loop:
    draw_text TXT_BEST, 2, 0
    gfx_util.0 8, 0
    set_word t0, best
    call draw_digits
    gfx_util.0 -8, 0
    yield
    goto best_loop

help:
    set_grid_mode 1
    place_on_view 0, -28, 9
help_loop:
    draw_text TXT_HELP, 1, 0
    gfx_util.0 0, 12
    draw_text TXT_HELP2, 1, 0
    gfx_util.0 0, -12
    yield
    goto help_loop
