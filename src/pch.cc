// Only there so that the precompiled common headers have a target to be built for.
