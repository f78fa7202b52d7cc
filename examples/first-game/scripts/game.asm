; Module 1: the game. Object 0 starts here; it points the camera, starts the other objects
; and ends. Each object then runs its own loop, one pass a frame: work, draw, yield.
; Every command used here, its operands and what it does: docs/commands.md.
    camera_jump_cell 0, 0       ; nothing is drawn before the camera is placed once
    new_prio 10, player         ; a new object runs at "player"; lower priorities run first
    new_prio 5, coin
    new_prio 100, hud           ; the score runs last, so it is drawn over everything
    end                         ; object 0 is not needed any more

; ---- the player: the arrow keys walk; walls (solid cells) stop him ----
; Locals (l0 to l15 belong to each object): l0 frame counter, l1 moved this frame, l2 sprite.
player:
    place_at_cell 3, 10         ; the middle of cell (3, 10): x = 3 * 16 + 8, y = 10 * 16 + 8
    set_word px, 56             ; keep the position in globals for the coin and the camera
    set_word py, 168
player_loop:
    inc l0                      ; counts frames, for the walking picture
    set_word l1, 0              ; not moved yet this frame
    call_if_held KEY_LEFT, go_left      ; calls go_left while the key is held down
    call_if_held KEY_RIGHT, go_right
    call_if_held KEY_UP, go_up
    call_if_held KEY_DOWN, go_down
    camera_target px, py        ; the camera glides to keep the player in the middle
    set_word l2, SPR_PLAYER     ; standing: the first picture
    test_eq l1, 0               ; F = 1 when l1 is 0
    goto_if_eq 1, player_draw   ; standing still: keep the first picture
    set_word l2, l0             ; walking: pictures 0 and 1 in turn, 4 frames each
    sar l2, 2
    and l2, 1
    add l2, SPR_PLAYER
player_draw:
    draw_sprite l2              ; drawn at the object's position, by the sprite's anchor (the feet)
    yield                       ; this frame's work is done
    goto player_loop

; Each step is 2 pixels: 8 grid units, as a 16-pixel cell is 64 grid units wide.
; move_x_blocked and move_y_blocked move unless a solid cell is in the way; F = 0 when moved.
go_left:
    move_x_blocked SPR_PLAYER, -8   ; the sprite's box is what hits the wall
    goto_if_ne 0, go_done       ; F is not 0: a wall, nothing moved
    sub px, 2
    set_word l1, 1
    return
go_right:
    move_x_blocked SPR_PLAYER, 8
    goto_if_ne 0, go_done
    add px, 2
    set_word l1, 1
    return
go_up:
    move_y_blocked SPR_PLAYER, -8
    goto_if_ne 0, go_done
    sub py, 2
    set_word l1, 1
    return
go_down:
    move_y_blocked SPR_PLAYER, 8
    goto_if_ne 0, go_done
    add py, 2
    set_word l1, 1
go_done:
    return

; ---- the coin: waits at a place; when the player touches it, it scores, plays a sound and
; moves to the next place of the table ----
; Locals: l0 offset in the table, l1 column, l2 row, l3 and l4 its middle in level pixels,
; l5 scratch.
.equ PLACE_BYTES, 10            ; the length of the table of places (at the end of this file)
coin:
    set_word l0, 0
coin_place:
    test_lt l0, PLACE_BYTES     ; F = 1 while the table has another place
    goto_if_eq 0, coin_gone
    read_byte l1, places, l0    ; l1 = the byte at places + l0: the column
    inc l0
    read_byte l2, places, l0    ; the row
    inc l0
    place_at_cell l1, l2        ; the object moves to the middle of that cell
    set_word l3, l1             ; the middle in pixels: column * 16 + 8
    shl l3, 4
    add l3, 8
    set_word l4, l2
    shl l4, 4
    add l4, 8
coin_loop:
    draw_sprite SPR_COIN
    call touching               ; F = 1 when the player touches the coin
    goto_if_eq 1, coin_taken
    yield
    goto coin_loop
coin_taken:
    add score, 10               ; ten points a coin
    inc taken
    snd_play SND_COIN           ; sound id 0 of s.map
    yield
    goto coin_place
coin_gone:
    end                         ; no places left: the coin object ends

; F = 1 when the player's middle (7 pixels above his feet) is within 10 pixels of the coin's.
touching:
    set_word l5, px
    sub l5, l3
    abs l5                      ; the distance across
    test_lt l5, 10
    goto_if_eq 0, touching_no
    set_word l5, py
    sub l5, 7
    sub l5, l4
    abs l5                      ; the distance up or down
    test_lt l5, 10              ; leaves F = 1 when near
    return
touching_no:
    set_f 0
    return

; The coin's places: column and row pairs, one byte each.
places:
    .byte 10, 4, 16, 10, 30, 3, 37, 14, 21, 17

; ---- the score at the top of the screen, in the sprite font ----
hud:
    set_grid_mode 1             ; positions are screen pixels from now on, not level pixels
hud_loop:
    place_on_view 4, 4, 0       ; 4 pixels in from the top-left corner (anchor 0)
    draw_text TXT_SCORE, 0, 0   ; "SCORE", left-aligned (0), hanging from the top (0)
    pixel_move 40, 0            ; 40 pixels to the right
    draw_number score, 0, 0, 0, 0   ; the score: no fixed width, no leading zeros, left, top
    test_eq taken, 5
    goto_if_eq 0, hud_wait      ; not every coin taken yet
    place_on_view 0, 0, 5       ; the middle of the screen (anchor 1 + 4)
    draw_text TXT_ALL, 1, 1     ; "ALL COINS", centred across and up and down
hud_wait:
    yield
    goto hud_loop
