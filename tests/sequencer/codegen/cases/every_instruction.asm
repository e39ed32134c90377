; device 2
; Every mnemonic of the table in the operand forms the builders emit.
start:
addi d3 s0 [5] // x = 5
addi d3 s0 [-1]
addiu d3 s3 [0xfff80]
andi d4 s3 [0x7fffe]
andiu d4 s4 [1]
ori d5 s4 [12]
oriu d5 s5 [0xfffff]
xnori d6 s5 [-2]
xnoriu d6 s6 [7]
addr f1 s2
subr f1 s2
andr f1 s2
orr f1 s2
xnorr f1 s2
xorr f1 s2
ssl f4 s0
ssr f4 s4
ld d7 [104]
st s7 [1023]
st s7
prf f3 s4 [64]
wvf f3 s4 [100]
wvfi f3 s0 [7]
wvfs <1> s2 [7]
wvfs <0> s0 [0]
wvfe s3 [100]
wvfei s3 [1]
wvfet s3 [64]
wtrig f3 s3
wtrigi [31]
cwvf [0xcfffc1]
cwvfr s9
wprf
wwvfq
wwvf
trap
irpt
sync
loop:
brz s2 @done
brnz s2 @loop
brgz s15 @start
jmp @loop
nop
done:
end
