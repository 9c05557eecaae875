// A context menu that waits in its own loop: the source check refuses it.
void Row::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Remove"));
    menu.exec(event->globalPos());
}
