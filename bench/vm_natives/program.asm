; The native call benchmark's methods. The benchmark enters a method with local 1 set to the loop
; count and runs it to its return.
.globals 4
.start main

.native answer id=constant13 args=0

.method main locals=0 args=0
    yield

; The loop alone.
.method bare locals=2 args=0
back:
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 back
    return

; The loop with a call of the native (its answer dropped).
.method natives locals=2 args=0
again:
    call_static_8 answer
    pop
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 again
    return

.method empty locals=0 args=0
    return

; The loop with a call of an empty bytecode method.
.method calls locals=2 args=0
more:
    call_static_8 empty
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 more
    return

; Natives that the draw and map benchmarks call as a script's call_static does.
.native draw id=drawSprite args=3
.native cell id=getMapCell args=2

; The same calls made by the interpreter from a script's loop (bench/vm_ir.sh counts them; the
; bare loop above is their loop's share). The sprite is one of the object set's.
.method drawLoop locals=2 args=0
drawing:
    push_8 11
    push_8 10
    push_8 20
    call_static_8 draw
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 drawing
    return

.method cellLoop locals=2 args=0
reading:
    push_8 5
    push_8 7
    call_static_8 cell
    pop
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 reading
    return
