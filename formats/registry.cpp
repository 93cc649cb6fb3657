// reader and writer tables
