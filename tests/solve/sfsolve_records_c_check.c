/* The solver records header must stay plain C11: this file is compiled as C. */
#include "plugins/api/sfsolve_records.h"

int vt_sfsolve_solution_size(void) {
    return (int)sizeof(SfsolveSolution);
}
