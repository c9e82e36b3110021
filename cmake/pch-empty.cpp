// The source of the targets that only compile the tests' precompiled headers.
