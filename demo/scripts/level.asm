; Module 2: the level. Object 0 runs the game: it starts the player, the things the level's
; markers name, the score line and the fade, follows the player with the camera, pauses while
; the program is suspended and ends the game when the last life is lost.
    set_word score, 0
    set_word lives, 3
    set_word state, 0
    set_word hurt, 0
    set_word paused, 0
    set_word clock, 0
    set_word fade, 100
    set_word leaving, 0
    set_word newbest, 0
    set_word scanc, -1
    set_word scanr, 0
    new_prio 10, player
    ; One object per marker; each takes the next marker and ends when there is none left.
    set_word t0, 48
spawn:
    new_prio 5, thing
    dec t0
    goto_if_ne 0, spawn
    new_prio 100, hud
    new_prio 120, fader
    camera_jump_cell 2, 17
    ; The level's tune, while the screen is still black (it replaces the title's).
    snd_play SND_LEVEL
control:
    inc clock
    camera_target px, py
    call_if_pressed KEY_SUSPEND, pause
    test_eq paused, 0
    goto_if_eq 1, running
    ; Paused: Enter or a tap goes on.
    call_if_pressed KEY_ENTER, unpause
    call_if_pressed KEY_STYLUS, unpause
    yield
    goto control
running:
    test_eq leaving, 0
    goto_if_eq 0, fading_out
    test_gt fade, 0
    goto_if_eq 0, playing
    sub fade, 10
playing:
    test_eq state, 0
    goto_if_eq 1, music
    ; Game over: the text shows for three seconds, then the screen fades to the title.
    inc t3
    test_lt t3, 75
    goto_if_eq 1, next
    set_word leaving, 1
    goto next
fading_out:
    add fade, 10
    test_lt fade, 100
    goto_if_eq 1, next
    call names
    load_module MOD_TITLE
    end
next:
    yield
    goto control
; In play, the level's tune starts again whenever nothing plays: at its end, after a hit's
; sound and after a pause. Each start holds the game half a second; after a hit that falls
; on the jolt the hit's own sound began.
music:
    snd_is_playing -1
    goto_if_ne 0, next
    snd_play SND_LEVEL
    goto next

; The tune stops for the pause and the play loop starts it afresh after.
pause:
    set_word paused, 1
    snd_stop -1
    return
unpause:
    set_word paused, 0
    return

; Called by whatever takes the last life: keeps a new best score in the record store.
game_over:
    set_word state, 1
    set_word t3, 0
    set_word t0, score
    test_gt t0, best
    goto_if_eq 0, game_over_kept
    set_word best, score
    set_word newbest, 1
    rms_set best, 0
    rms_save
game_over_kept:
    return

; ---- the player: arrows move, up or Enter jumps ----
; Locals: l0 vertical speed in 1/16 pixel a frame, l1 y in 1/16 pixel, l2 on the ground,
; l3 facing (0 right, 4 left), l4 moving, l5-l9 scratch.
player:
    set_word px, 40
    set_word py, 271
    place_at_grid 160, 1084
    set_word l0, 0
    set_word l1, py
    shl l1, 4
    set_word l3, 0
player_loop:
    test_eq paused, 0
    goto_if_eq 0, player_draw
    test_eq state, 0
    goto_if_eq 0, player_draw
    set_word l4, 0
    call_if_held KEY_LEFT, walk_left
    call_if_held KEY_RIGHT, walk_right
    test_eq l2, 0
    goto_if_eq 1, player_fall
    call_if_pressed KEY_UP, jump
    call_if_pressed KEY_ENTER, jump
    call_if_pressed KEY_SPACE, jump
player_fall:
    ; Gravity, at most 6 pixels a frame.
    add l0, 6
    test_gt l0, 96
    goto_if_eq 0, player_speed
    set_word l0, 96
player_speed:
    add l1, l0
    set_word l5, l1
    sar l5, 4
    sub l5, py
    ; l5: pixels to move down (negative: up).
    set_word l2, 0
    test_gt l5, 0
    goto_if_eq 1, player_down
    test_lt l5, 0
    goto_if_eq 1, player_up
    goto player_vertical_done
player_down:
    ; The feet's new row: a solid cell under either edge of the feet stops the fall on it.
    set_word l6, py
    add l6, l5
    set_word l7, px
    sub l7, 5
    call solid_at
    goto_if_eq 1, player_land
    set_word l7, px
    add l7, 5
    call solid_at
    goto_if_eq 1, player_land
    gfx_util.0 0, l5
    add py, l5
    goto player_vertical_done
player_land:
    ; Onto the cell's top: the last pixel row of the cell above.
    sar l6, 4
    shl l6, 4
    dec l6
    set_word l5, l6
    sub l5, py
    gfx_util.0 0, l5
    set_word py, l6
    set_word l1, py
    shl l1, 4
    set_word l0, 0
    set_word l2, 1
    goto player_vertical_done
player_up:
    set_word l6, py
    add l6, l5
    sub l6, 14
    set_word l7, px
    sub l7, 5
    call solid_at
    goto_if_eq 1, player_bump
    set_word l7, px
    add l7, 5
    call solid_at
    goto_if_eq 1, player_bump
    gfx_util.0 0, l5
    add py, l5
    goto player_vertical_done
player_bump:
    set_word l0, 0
    set_word l1, py
    shl l1, 4
player_vertical_done:
    ; Below the map: a life is lost and the player starts again.
    set_word l5, 360
    test_gt py, l5
    goto_if_eq 0, player_side
    call lose_life
    set_word l5, 40
    sub l5, px
    set_word l6, 271
    sub l6, py
    gfx_util.0 l5, l6
    set_word px, 40
    set_word py, 271
    set_word l1, py
    shl l1, 4
    set_word l0, 0
player_side:
    test_eq l4, 0
    goto_if_eq 1, player_draw
    ; Sideways by l4 pixels unless a solid cell is in the way at the head or the knees.
    set_word l7, px
    add l7, l4
    add l7, l4
    add l7, l4
    set_word l6, py
    sub l6, 2
    call solid_at
    goto_if_eq 1, player_draw
    sub l6, 11
    call solid_at
    goto_if_eq 1, player_draw
    gfx_util.0 l4, 0
    add px, l4
player_draw:
    camera_target px, py
    ; Blinking while unhurtable.
    test_eq hurt, 0
    goto_if_eq 1, player_shown
    dec hurt
    set_word l5, hurt
    and l5, 4
    goto_if_ne 0, player_hidden
player_shown:
    set_word l5, l3
    test_eq l2, 0
    goto_if_eq 0, player_ground
    add l5, 3
    goto player_sprite
player_ground:
    test_eq l4, 0
    goto_if_eq 1, player_sprite
    set_word l6, clock
    sar l6, 2
    and l6, 1
    add l5, l6
    inc l5
player_sprite:
    draw_sprite l5
player_hidden:
    yield
    goto player_loop

walk_left:
    set_word l4, -2
    set_word l3, 4
    return
walk_right:
    set_word l4, 2
    set_word l3, 0
    return
jump:
    set_word l0, -100
    set_word l2, 0
    return

; F = 1 when the cell holding level pixel (l7, l6) is solid; cells outside the map are.
solid_at:
    set_word l8, l7
    sar l8, 4
    set_word l9, l6
    sar l9, 4
    set_word t0, SOLID
    get_tile_attr l8, l9, t0
    test_lt t0, SOLID
    store_f t0
    not_bool t0
    return

; Takes a life and makes the player unhurtable for a while; the last one ends the game. The
; sound's half-second hold is the jolt of the hit.
lose_life:
    test_eq state, 0
    goto_if_eq 0, lose_done
    set_word hurt, 60
    dec lives
    goto_if_eq 0, lose_last
    snd_play SND_HURT
    return
lose_last:
    snd_play SND_OVER
    call game_over
lose_done:
    return

; ---- coins and hazards, one per marker of the level ----
; Locals: l0 column, l1 row, l2 marker, l3 x, l4 y (level pixels of the middle), l5 step,
; l6 steps left before turning, l7 sprite shown, l8-l9 scratch.
thing:
    find_tile_attr scanc, scanr, scana, MARK_FIRST, MARK_LAST, 0
    goto_if_eq 0, thing_none
    set_word l0, scanc
    set_word l1, scanr
    set_word l2, scana
    set_word l3, l0
    shl l3, 4
    add l3, 8
    set_word l4, l1
    shl l4, 4
    add l4, 8
    set_word l8, l3
    shl l8, 2
    set_word l9, l4
    shl l9, 2
    place_at_grid l8, l9
    set_word l5, 1
    set_word l6, 24
    test_eq l2, MARK_SPIKE
    goto_if_eq 1, spike
    test_eq l2, MARK_BAT
    goto_if_eq 1, bat
    goto coin
thing_none:
    end

coin:
    test_eq paused, 0
    goto_if_eq 0, coin_still
    anim_sprites SPR_COIN, 4, 1, 4, 1
    call near_player
    goto_if_eq 0, coin_wait
    add score, 10
    goto sparkle
coin_still:
    draw_sprite SPR_COIN
coin_wait:
    yield
    goto coin

sparkle:
    set_word l5, SPR_SPARKLE
sparkle_loop:
    draw_sprite l5
    yield
    draw_sprite l5
    yield
    draw_sprite l5
    yield
    inc l5
    test_lt l5, SPR_SPARKLE + 3
    goto_if_eq 1, sparkle_loop
    end

; A spiked ball rolls left and right, 24 pixels each way from its marker.
spike:
    set_word l7, SPR_SPIKE
spike_loop:
    test_eq paused, 0
    goto_if_eq 0, hazard_still
    gfx_util.0 l5, 0
    add l3, l5
    call patrol
    anim_sprites SPR_SPIKE, 2, 1, 6, 1
    call hit_player
    yield
    goto spike_loop

; A bat flies up and down.
bat:
    set_word l7, SPR_BAT
bat_loop:
    test_eq paused, 0
    goto_if_eq 0, hazard_still
    gfx_util.0 0, l5
    add l4, l5
    call patrol
    anim_sprites SPR_BAT, 2, 1, 5, 1
    call hit_player
    yield
    goto bat_loop

hazard_still:
    draw_sprite l7
    yield
    test_eq l2, MARK_BAT
    goto_if_eq 1, bat_loop
    goto spike_loop

; Turns the step round after 48 steps (the first turn after 24).
patrol:
    dec l6
    goto_if_ne 0, patrol_done
    set_word l6, 48
    set_word l8, 0
    sub l8, l5
    set_word l5, l8
patrol_done:
    return

; F = 1 when the player's middle is within 10 pixels across and 12 up or down.
near_player:
    test_eq state, 0
    goto_if_eq 0, near_no
    set_word l8, px
    sub l8, l3
    abs l8
    test_lt l8, 10
    goto_if_eq 0, near_no
    set_word l8, py
    sub l8, 7
    sub l8, l4
    abs l8
    test_lt l8, 12
    return
near_no:
    set_f 0
    return

hit_player:
    test_eq hurt, 0
    goto_if_eq 0, hit_done
    call near_player
    goto_if_eq 0, hit_done
    call lose_life
hit_done:
    return

; ---- the score line, lives, and the pause and game-over texts ----
hud:
    set_grid_mode 1
hud_loop:
    place_on_view 4, 4, 0
    draw_text TXT_SCORE, 0, 0
    gfx_util.0 36, 0
    set_word t0, score
    call draw_digits
    ; Hearts at the right edge.
    place_on_view -32, 4, 2
    set_word l0, lives
    set_word l1, SPR_HEART
hud_hearts:
    test_gt l0, 0
    goto_if_eq 0, hud_texts
    draw_sprite l1
    inc l1
    dec l0
    goto hud_hearts
hud_texts:
    place_on_view 0, -16, 5
    test_eq paused, 0
    goto_if_eq 1, hud_over
    draw_text TXT_PAUSED, 1, 0
    gfx_util.0 0, 14
    draw_text TXT_PRESS, 1, 0
    goto hud_wait
hud_over:
    test_eq state, 0
    goto_if_eq 1, hud_wait
    draw_text TXT_OVER, 1, 0
    test_eq newbest, 0
    goto_if_eq 1, hud_wait
    gfx_util.0 0, 14
    draw_text TXT_NEWBEST, 1, 0
hud_wait:
    yield
    goto hud_loop
