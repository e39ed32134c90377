; device 3
wwvf
