// Keeps the test-support library non-empty until shared helpers exist.
