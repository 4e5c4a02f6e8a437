# (XML reader tests go here)
