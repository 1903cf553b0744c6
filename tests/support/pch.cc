// Only there so that the precompiled test headers have a target to be built for.
