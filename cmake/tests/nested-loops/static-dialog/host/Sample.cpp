// A static dialog helper runs a dialog's loop inside: the source check refuses it.
bool ask(QWidget* parent) {
    return QMessageBox::question(parent, QStringLiteral("Remove?"), QStringLiteral("It goes for good.")) ==
        QMessageBox::Yes;
}
