// The shared library is made of the room archives; it needs one source of its own.
