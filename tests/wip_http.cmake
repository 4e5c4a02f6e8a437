# (HTTP client tests go here)
