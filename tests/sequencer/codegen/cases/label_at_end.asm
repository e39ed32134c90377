; A label after the last instruction names the end word appended there.
jmp @finish
wwvf
finish:
