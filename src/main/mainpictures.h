#pragma once

#include <QColor>
#include <QPixmap>

// The main window's pictures, drawn in code so that every state can have its own colour
// without a set of image files: line icons in one colour on a transparent ground.
enum class MainPicture {
    MenuBars,    // three bars: the side-menu toggle
    Envelope,
    Bell,
    Window,      // maximise
    Home,        // the inactive side-menu entries
    Chart,
    Gear,
    Registry,    // "Cadastros": an address card
    Speed,       // "Teste de Velocidade": a gauge
    Power,       // "Fechar"
    People,      // "Pessoas"
    Search,      // "Abrir Pessoas"
    Save,        // "Gravar Alteração"
    Download,    // "Abrir 1000 cidades": an arrow into a tray
    Printer,     // "Imprimindo Fast"
};

QPixmap mainPicture(MainPicture kind, const QColor &color, int size = 24);

// The logo of the header: a white disc with the product's initial.
QPixmap logoPicture(int size = 32);
