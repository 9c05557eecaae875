/*
 * Passes the arguments and descriptors 0 and 1 to run, whose result becomes the exit status.
 */
#include "helpers/linepicker/LinePicker.h"

int main(int argc, char** argv) {
    quillmere::helpers::UnavailableLanguageModel model;
    return quillmere::helpers::LinePicker::run(model, std::vector<std::string>(argv, argv + argc), 0, 1);
}
