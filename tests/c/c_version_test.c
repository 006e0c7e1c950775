/* The installed header's version macros agree with the project version the
 * build passes in and with the loaded library's API table. */
#include <stdio.h>

#include "zep.h"

int main(void) {
    const ZEP_function_pointers *api = ZEP_get_api();
    int failures = 0;
    if (ZEP_MAJOR_VERSION != PROJECT_MAJOR || ZEP_MINOR_VERSION != PROJECT_MINOR ||
        ZEP_PATCH_VERSION != PROJECT_PATCH) {
        fprintf(stderr, "header %d.%d.%d, project %d.%d.%d\n", ZEP_MAJOR_VERSION, ZEP_MINOR_VERSION,
                ZEP_PATCH_VERSION, PROJECT_MAJOR, PROJECT_MINOR, PROJECT_PATCH);
        ++failures;
    }
    if (api->major != ZEP_MAJOR_VERSION || api->minor != ZEP_MINOR_VERSION) {
        fprintf(stderr, "library %d.%d, header %d.%d\n", api->major, api->minor, ZEP_MAJOR_VERSION,
                ZEP_MINOR_VERSION);
        ++failures;
    }
    printf("%d failed\n", failures);
    return failures != 0;
}
