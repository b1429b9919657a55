#include "app/app.hpp"
#include "app/testing/automation.hpp"

// The interface's files, compiled into the executable by the build.
extern "C" GResource* zelv_ui_get_resource(void);

// The application as the end-to-end tests drive it: the shipped program with its test seams
// filled in from the environment.
int main(int argc, char** argv) {
  quor_app::testing::install_from_environment();
  return quor_app::run(argc, argv, zelv_ui_get_resource());
}
