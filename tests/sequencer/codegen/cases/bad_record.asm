wwvf
addx d1 s2 [3]
