/* The solver records header must stay plain C11: this file is compiled as C. */
#include "plugins/host/sfsolve_records.h"

int vt_sfsolve_solution_size(void) {
    return (int)sizeof(SfsolveSolution);
}
