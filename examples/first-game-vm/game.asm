; The first game as a class-based package for the object machine. The main code names the
; game's files, loads them, places the camera and starts three threads: the player, the coin
; and the score. Each thread runs its loop once a frame: work, draw, yield.
; Numbers that the command-script version names in names.inc are written out here, each with
; a comment: the assembler has no named constants.

.globals 64                     ; the global object: 64 words
.start main                     ; the main code runs once, on the first frame

; The machine writes the camera into global words 30 to 33 (and 39, 40): keep them apart.
.wellknown 30..33 30            ; well-known fields 30 to 33 are words 30 to 33
.wellknown 39..40 39            ; and 39, 40 words 39, 40
; A font object's well-known fields 18 to 22 (slot, kind, spacing, line height, first sprite)
; are words 19 to 23 of the class Font below.
.wellknown 18..22 19

; Pool strings: the names of the game's files, without their extensions.
.string sprites "sprites"       ; sprites.bin, with sprites0.png and sprites1.png
.string text "text"             ; text.txt
.string tiles "tiles"           ; the tile set tiles.png
.string level "level"           ; the level level.bin

; Global words of the script, above the machine's own.
.global score 50                ; the score shown at the top
.global px 51                   ; the player's feet in level pixels
.global py 52
.global taken 53                ; how many coins have been taken
.global font 54                 ; the sprite-font object
.global screen_w 39             ; the screen's width and height, which the machine writes into
.global screen_h 40             ; well-known fields 39 and 40 (global words 39, 40) every frame

; The natives used, named after docs/natives.md (args: how many values each pops).
.native start_thread id=startThread args=3                  ; object, priority, stack words
.native set_object_set_name id=setObjectSetName args=2      ; name, a value with no effect
.native set_text_name id=setTextName args=1
.native set_tile_set_name id=setTileSetName args=1
.native set_level_name id=setLevelName args=1
.native load_module id=loadModule args=4                    ; bar, background, animation, text
.native set_scroll_mode id=setScrollMode args=1             ; 1 jumps, 0 glides
.native center_camera id=centerCamera args=2                ; the view's centre, level pixels
.native is_key_held id=isKeyHeld args=1                     ; key slot -> 1 held, 0 not
.native get_tile_attribute id=getTileAttribute args=2       ; column, row -> attribute
.native set_world_coordinates id=setWorldCoordinates args=1 ; 1 level pixels, 0 screen pixels
.native draw_sprite id=drawSprite args=3                    ; sprite, x, y
.native draw_text_line id=drawTextLine args=5               ; line + 2, x, y, across, up-down
.native draw_number id=drawNumber args=5                    ; number, x, y, across, up-down
.native bind_font id=bindFont args=2                        ; font object, 1 binds
.native set_font id=setFont args=1                          ; font object becomes current
.native play_sound id=playSound args=1                      ; sound id of s.map

; Classes: a thread's object is an instance of its class; its thread runs virtual slot 0.
.slot run 0                     ; the slot name used by the event map below
.class Font words=24            ; the sprite font: only its well-known words are used
.field sprite 23                ; well-known 22: the font's first sprite
.class Listener                 ; class 2: hears the keys as events; this game asks isKeyHeld
.class Player                   ; class 3
.class Coin                     ; class 4
.class Hud                      ; class 5
.vtable                         ; Font has no methods
.vtable Listener.ignore         ; every event the listener hears goes to slot 0
.vtable Player.run              ; slot 0 of each thread class is its loop
.vtable Coin.run
.vtable Hud.run
.event 0 run                    ; event 0 (a thread starts) calls slot 0
.event 9 run                    ; so does every event up to 9: the listener hears suspend and
                                ; resume (1, 2), keys (3 to 6) and the stylus (7 to 9) there

; The coin's places: column and row pairs, one byte each.
.array places size=1 [10, 4, 16, 10, 30, 3, 37, 14, 21, 17]

.method main locals=0 args=0
    new Listener                ; the value left at the bottom of the main code's stack is
                                ; the focus listener, which hears the key events
    push @sprites               ; the object set "sprites"
    push 0                      ; (a value the native ignores)
    call_static set_object_set_name
    push @text                  ; the text file "text"
    call_static set_text_name
    push @tiles                 ; the tile set "tiles"
    call_static set_tile_set_name
    push @level                 ; the level "level"
    call_static set_level_name
    push 0                      ; no bar,
    push 0                      ; no background,
    push 0                      ; no animation,
    push 0                      ; no text on the loading screen
    call_static load_module     ; the machine waits here until the files are loaded
    push 1                      ; scroll mode 1: the camera jumps
    call_static set_scroll_mode
    push 0                      ; to the level's top-left corner (clamped to the map);
    push 0                      ; nothing is drawn before the camera is placed once
    call_static center_camera
    push 0                      ; scroll mode 0: from now on the camera glides
    call_static set_scroll_mode
    new Font                    ; the font object
    store_global font
    push 3                      ; its glyphs start at sprite 3 (the manifest's 32768 + 3)
    load_global font
    put_field Font.sprite
    load_global font            ; bind it to the object set's font with that first sprite
    push 1
    call_static bind_font
    load_global font            ; and make it the font that text and numbers use
    call_static set_font
    new Coin                    ; the coin's thread: priority 5 (lower runs first)
    push 5
    push 64                     ; 64 words of stack
    call_static start_thread
    pop                         ; (the thread's slot number is not needed)
    new Player                  ; the player's thread: priority 10
    push 10
    push 64
    call_static start_thread
    pop
    new Hud                     ; the score's thread runs last, so it is drawn over everything
    push 100
    push 64
    call_static start_thread
    pop
    yield                       ; the main code's work is done

;  The focus listener's answer to every event: nothing. The game reads the keys with isKeyHeld.
.method Listener.ignore locals=0 args=1
    return

; ---- the player: the arrow keys walk 2 pixels a frame; walls (solid cells) stop him ----
.method Player.run locals=3 args=1
.local frame 0                  ; counts frames, for the walking picture
.local moved 1                  ; 1 when he moved this frame
.local picture 2                ; the sprite drawn
    clear_local frame           ; locals start with what the stack held there: clear them
    push 56                     ; the middle of cell (3, 10): x = 3 * 16 + 8,
    store_global px
    push 168                    ; y = 10 * 16 + 8, where his feet stand
    store_global py
player_loop:
    inc_local frame
    clear_local moved           ; not moved yet this frame
    push 19                     ; key slot 19: left
    call_static is_key_held
    jz not_left                 ; not held: skip
    push -2                     ; 2 pixels left
    push 0
    call_static try_move        ; answers 1 when he moved
    store_local_8 moved
not_left:
    push 20                     ; slot 20: right
    call_static is_key_held
    jz not_right
    push 2
    push 0
    call_static try_move
    load_local_8 moved          ; moved = moved or this step
    or
    store_local_8 moved
not_right:
    push 21                     ; slot 21: up
    call_static is_key_held
    jz not_up
    push 0
    push -2
    call_static try_move
    load_local_8 moved
    or
    store_local_8 moved
not_up:
    push 22                     ; slot 22: down
    call_static is_key_held
    jz not_down
    push 0
    push 2
    call_static try_move
    load_local_8 moved
    or
    store_local_8 moved
not_down:
    load_global px              ; the camera glides to keep the player in the middle
    load_global py
    call_static center_camera
    clear_local picture         ; standing: sprite 0
    load_local_8 moved
    jz player_draw                     ; standing still: keep sprite 0
    load_local_8 frame          ; walking: sprites 0 and 1 in turn, 4 frames each
    push 2
    shr                         ; frame / 4
    push 1
    and                         ; its lowest bit
    store_local_8 picture
player_draw:
    push 1                      ; positions are level pixels (the camera is subtracted)
    call_static set_world_coordinates
    load_local_8 picture        ; drawn at his feet: the sprite's anchor
    load_global px
    load_global py
    call_static draw_sprite
    yield                       ; this frame's work is done
    jmp player_loop

; try_move dx dy: moves the player unless his box would reach a solid cell; answers 1 when he
; moved. His box is the sprite's, a pixel smaller: 5 left and 4 right of x, 14 up to 1 above y.
.method try_move locals=2 args=2
.local dx -5                    ; the first argument
.local dy -4                    ; the second
.local nx 0                     ; the new position
.local ny 1
    load_global px
    load_local_8 dx
    add
    store_local_8 nx
    load_global py
    load_local_8 dy
    add
    store_local_8 ny
    load_local_8 nx             ; top-left corner
    push 5
    sub
    load_local_8 ny
    push 14
    sub
    call_static solid
    load_local_8 nx             ; top-right corner
    push 4
    add
    load_local_8 ny
    push 14
    sub
    call_static solid
    or
    load_local_8 nx             ; bottom-left corner
    push 5
    sub
    load_local_8 ny
    push 1
    sub
    call_static solid
    or
    load_local_8 nx             ; bottom-right corner
    push 4
    add
    load_local_8 ny
    push 1
    sub
    call_static solid
    or
    jnz blocked                 ; a corner is on a wall: stay
    load_local_8 nx             ; free: move
    store_global px
    load_local_8 ny
    store_global py
    push 1
    return_value
blocked:
    push 0
    return_value

; solid x y: answers 1 when the level pixel (x, y) lies in a solid cell (attribute 64 or more,
; the settings' defaultTileAttribute).
.method solid locals=0 args=2
    load_local_8 -5             ; x / 16: the column
    push 4
    shr
    load_local_8 -4             ; y / 16: the row
    push 4
    shr
    call_static get_tile_attribute
    push 64
    ge                          ; 1 when solid
    return_value

; ---- the coin: waits at a place; when the player touches it, it scores, plays a sound and
; moves to the next place of the table ----
.method Coin.run locals=5 args=1
.local table 0                  ; the places array
.local next 1                   ; the offset of the next place in it
.local x 2                      ; the coin's middle in level pixels
.local y 3
.local d 4                      ; scratch: a distance
    clear_local next            ; the first place (locals start uncleared)
    const_byte_array places     ; the array is read once from allscripts1.arr
    store_local_8 table
coin_place:
    load_local_8 next
    push 10                     ; 10 bytes: five places
    if_ge coin_gone                  ; no places left
    load_local_8 table          ; the column,
    load_local_8 next
    load_byte
    push 16                     ; its middle: column * 16 + 8
    mul
    push 8
    add
    store_local_8 x
    inc_local next
    load_local_8 table          ; the row, the same way
    load_local_8 next
    load_byte
    push 16
    mul
    push 8
    add
    store_local_8 y
    inc_local next
coin_wait:
    push 1                      ; level pixels
    call_static set_world_coordinates
    push 2                      ; sprite 2: the coin
    load_local_8 x
    load_local_8 y
    call_static draw_sprite
    ; Touching: the player's middle (7 pixels above his feet) within 10 pixels each way.
    load_global px
    load_local_8 x
    sub
    store_local_8 d             ; the distance across
    load_local_8 d
    push 10
    lt
    load_local_8 d
    push -10
    gt
    land                        ; -10 < d < 10
    load_global py
    push 7
    sub
    load_local_8 y
    sub
    store_local_8 d             ; the distance up or down
    load_local_8 d
    push 10
    lt
    land
    load_local_8 d
    push -10
    gt
    land
    jz not_taken
    load_global score           ; ten points a coin
    push 10
    add
    store_global score
    load_global taken           ; one more coin taken
    inc
    store_global taken
    push 0                      ; sound id 0 of s.map
    call_static play_sound
    yield
    jmp coin_place                   ; on to the next place
not_taken:
    yield
    jmp coin_wait
coin_gone:
    yield                       ; every coin taken: nothing more to draw
    jmp coin_gone

; ---- the score at the top of the screen, in the sprite font ----
.method Hud.run locals=0 args=1
hud_loop:
    push 0                      ; screen pixels
    call_static set_world_coordinates
    push 3                      ; line 1 of text.txt ("SCORE") is named 3
    push 4                      ; 4 pixels in from the left
    push 4                      ; and from the top
    push 0                      ; left-aligned
    push 0                      ; hanging from the top
    call_static draw_text_line
    load_global score           ; the score, 40 pixels further right
    push 44
    push 4
    push 0
    push 0
    call_static draw_number
    load_global taken
    push 5
    if_ne hud_wait                  ; not every coin taken yet
    push 4                      ; line 2 ("ALL COINS")
    load_global screen_w        ; the middle of the screen, whatever its size:
    push 1                      ; half its width
    shr
    load_global screen_h        ; and half its height
    push 1
    shr
    push 1                      ; centred across
    push 1                      ; and up and down
    call_static draw_text_line
hud_wait:
    yield
    jmp hud_loop
