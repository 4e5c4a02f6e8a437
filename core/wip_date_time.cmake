# (date-time sources go here)
