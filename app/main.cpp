#include "app/app.hpp"

int main(int argc, char** argv) { return quor_app::run(argc, argv); }
