# (date-time tests go here)
