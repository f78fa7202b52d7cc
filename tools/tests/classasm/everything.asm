; A program that holds every opcode, every operand form at its limits, switch tables, pool
; strings, classes, virtual tables, both maps, native methods and constant arrays.
.reserved 7 200
.globals 90
.start main

.global score 5
.slot run 0
.slot draw 1

.string hello "Hello|"
.string bar "|"
.string empty ""
.string accents "Zażółć \x7f\xff"

.class Base
.field x
.field y
.vtable Base.run Base.draw
.class Sub : Base words=6 reserved=0x12345678
.field z
.vtable Base.run Sub.draw
.class Lonely : 0 words=0

.event 0 run
.event 3 draw
.wellknown 14 Base.x
.wellknown 30 2
.wellknown 83 Sub.z

.native print id=1 args=1
.native exit id=701 args=0 locals=3 flags=5 checked=no

.array bytes3 [1, -1, 127, -128]
.array grid [[1, 2, 3], [4, 5, 6]]
.array cube [[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]], [[13, 14, 15, 16], [17, 18, 19, 20], [21, 22, 23, 24]]]
.array shorts [32767, -32768]
.array empty2 size=4 [[], []]
.arrbytes 00ff

.method main locals=4 args=0 checked=no   ; every opcode in a row: code to encode, not to run
.local i 0
    nop
    add
    sub
    mul
    div
    rem
    neg
    inc
    dec
    inc_local i
    dec_local -128
    inc_local 127
    and
    or
    xor
    not
    shl
    shr
    ushr
    eq
    ne
    lt
    gt
    le
    ge
    lnot
    land
    lor
    jmp_8 -128
    jmp_8 127
    jmp_16 -32768
    jmp_16 32767
    jmp_32 -2147483648
    jmp_32 2147483647
    jz_8 main
    jz_16 here
    jz_32 here
here:
    jnz_8 here
    jnz_16 0
    jnz_32 back
    load_local_8 -128
    load_local_8 127
    load_local_16 -32768
    load_local_16 32767
    store_local_8 i
    store_local_16 300
    clear_local 5
    mul_add
    load_global_8 0
    load_global_8 255
    load_global_16 65535
    load_global_32 -2147483648
    load_global_32 2147483647
    store_global_8 score
    store_global_16 0
    store_global_32 -1
    get_field_8 Base.y
    get_field_16 65535
    put_field_8 255
    put_field_16 Sub.z
    load_byte
    load_short
    load_int
    store_byte
    store_short
    store_int
    array_length
    call_static_8 print
    call_static_16 65535
    call_virtual_8 draw
    call_virtual_16 0
    call_super_8 255
    call_super_16 run
    return
    return_value
    return_this
    new_8 Sub
    new_16 Lonely
    delete
    new_byte_array
    new_short_array
    new_int_array
    free_array
    const_byte_array bytes3
    const_byte_array cube
    const_short_array shorts
    const_int_array grid
    const_int_array empty2
    push_8 -128
    push_8 127
    push_16 -32768
    push_16 32767
    push_32 -2147483648
    push_32 2147483647
    push_8_alt -1
    push_16_alt 1000
    push @hello
    to_byte
    to_short
    cast_8 Base
    cast_16 65535
    nop_alt1
    nop_alt2
    switch
    switch 1 back, -5 here, 2147483647 -2147483648
back:
    if_eq_8 back
    if_eq_16 -32768
    if_eq_32 back
    if_ne_8 127
    if_ne_16 back
    if_ne_32 back
    if_lt_8 -2
    if_lt_16 back
    if_lt_32 back
    if_le_8 back
    if_le_16 back
    if_le_32 back
    if_gt_8 back
    if_gt_16 back
    if_gt_32 back
    if_ge_8 back
    if_ge_16 back
    if_ge_32 2147483647
    instance_of_8 Sub
    instance_of_16 Base
    pop
    dup
    yield

.method Base.run locals=0 args=1
    get_this_field_8 x
    get_this_field_16 y
    put_this_field_8 x
    put_this_field_16 65535
    return
.method Base.draw locals=2 args=3 flags=0xfb
    return
.method Sub.draw locals=0 args=1
    .byte ff0102
    return
