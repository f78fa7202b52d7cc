; Forms that the table's every-row program does not reach: limits of the relative forms, tables,
; data directives, strings, mode 3 and explicit encodings.
    .equ TWO, 2
    .var counter, l5
before:
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
top:
    jump_if_eq 1, before           ; offset -128
    jump_if_ne 1, fwd127           ; offset +127
    jump far255                    ; forward 255
back255:
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
fwd127:
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .s16 0
far255:
    jump back255                   ; backward 255, mode 3
    jump16 top
    load_address counter, table
    add counter, TWO + 1
    tile_attr_at g1, g2, 0, 0      ; mode 3: the first two are variables
    test_eq o127, -128
    set_word w7, -32768
    set_long g59, 0x7fffffff
    set_long g0, -0x80000000
    goto top
    new_prio 127, 0x7fffff
    switch_range g1, g2, g3         ; bounds from variables: the table follows as data
vtable:
    .switch top, vtable, far255
    switch_match g4, g5
    .match 1, top, 2, far255
    switch_range 3, 10, 12, top, far255, top, vtable
    switch_match 1, 2, 1, top, 7, far255
    switch_range/m2:0x08 0, 5, 5, $9, $10
    set_byte/m2:0x40 g2, l0
    rms_save/m3
    esc_c9.4 -1
    esc_c9.5 g1
    esc_c9.0
    esc_c9.200
    stats_snapshot.0 9
    stats_snapshot.7
    img_load_file.0 "pic.png"
    img_load_file.1 g9
    img_load_file.2
    esc_05.255
    const_set "key\"q\\", "Zürich €\x01"
    esc_a3
    esc_cb
    esc_fc
table:
    .string "abc", ""
    .addr top, 0x123456
    .s32 -1, 70000
    .s16 -1, 65535
    .byte 255, -128
end:
