; A word outside the table passes as it is; nothing is appended after a final end word.
#0x12345678
nop d3 s4 [5]
end
