# The deepest nesting the parser's stack holds.
string(REPEAT "(" 9994 _open)
string(REPEAT ")" 9994 _close)
set(program "x = ${_open}1${_close};\n")
