# One level deeper than the stack holds: the parser runs out of stack.
string(REPEAT "(" 9995 _open)
string(REPEAT ")" 9995 _close)
set(program "x = ${_open}1${_close};\n")
