#include "app/app.hpp"

// The interface's files, compiled into the executable by the build.
extern "C" GResource* zelv_ui_get_resource(void);

int main(int argc, char** argv) { return quor_app::run(argc, argv, zelv_ui_get_resource()); }
