// The shared library's own translation unit. Everything it exports comes from
// the subsystem archives linked whole into it (see CMakeLists.txt).
