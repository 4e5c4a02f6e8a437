# (XML reader sources go here)
