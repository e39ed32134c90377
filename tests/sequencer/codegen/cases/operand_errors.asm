; Every operand and count error of the assembler, each on its own record.
addi d16 s0 [0]
addi d1 s0 [1048576]
addi d1 s0 [-524289]
addi d1 s0 [-2147483648]
wtrigi [32]
wtrigi [-17]
wtrigi [-100]
cwvf [16777216]
cwvf [-8388609]
wvfs <2> s1 [0]
wvfs <-2> s1 [0]
st s2 [1024]
st s2 [-1]
brz s2 @nowhere
ld d1
brz s2
wwvf [1]
jmp
st s1 [2,3]
addi [1]
end [1]
ld [1] [2]
cwvfr @x
addr d3 f1 s2
here:
here:
#-1
#3 @ehello
