# (HTTP client sources go here)
