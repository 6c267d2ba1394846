/* Holds the precompiled header of C files; compiles to nothing. */
typedef int vt_pch_empty_unit;
