# Far deeper than the stack holds.
string(REPEAT "(" 10000 _open)
string(REPEAT ")" 10000 _close)
set(program "x = ${_open}1${_close};\n")
