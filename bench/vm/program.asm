; The machine benchmark's methods. The benchmark enters a method with local 1 set to the loop
; count and runs it to its return.
.globals 4
.start main
.slot body 0
.class Idler
.vtable Idler.body
.event 0 body

.method main locals=0 args=0
    push 0
    yield

.method count locals=2 args=0
back:
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 back
    return

.method empty locals=0 args=0
    return

.method calls locals=2 args=0
again:
    call_static_8 empty
    inc_local 0
    load_local_8 0
    load_local_8 1
    if_lt_8 again
    return

; Each thread counts its turns in global 0 (the benchmark checks that every thread ran).
.method Idler.body locals=0 args=1
idle:
    load_global_8 0
    push_8 1
    add
    store_global_8 0
    yield
    jmp idle
