// A modal dialog's own loop, spread over lines as an editor may leave it: the source check refuses it.
// clang-format off
bool ask(QWidget* parent) {
    auto dialog = std::make_unique<QDialog>(parent);
    return dialog
        ->exec () == QDialog::Accepted;
}
// clang-format on
