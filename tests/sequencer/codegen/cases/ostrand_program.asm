; device 1
; A program as the compiler gives it on the Ostrand core: prologue, a loop, a play.
st s0 [68]
st s0 [69]
addi d1 s0 [0]
addiu d1 s1 [1024]
top:
wtrig f1 s1 // wait for the trigger
cwvf [0xfffc3]
wvf f2 s0 [32]
wwvf
ssl f1 s1
addi d2 s2 [-1]
brz s2 @end_of_loop
brz s0 @top
end_of_loop:
wprf
