/* The interface header must stay plain C: this file is compiled as C. */
#include "plugins/api/plugin_api.h"

int vt_plugin_api_c_table_size(void) {
    return (int)sizeof(CameraPluginApi);
}
