// The form a Fortran source is read in by its suffix, where every compiler
// murex knows agrees. Each program decides an unknown suffix its own way:
// murex reads it as fixed form, murex-fc as its compiler does.
#ifndef MUREX_SOURCE_FORM_H
#define MUREX_SOURCE_FORM_H

enum class suffix_form { fixed, free, unknown };

// By name's suffix, in any case: .f90, .f95, .f03 and .f08 free form; .f
// and .for fixed form; any other suffix, or none, unknown.
suffix_form form_by_suffix(const char *name);

#endif
