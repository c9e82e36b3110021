// The core headers and the widget headers the windows use: the base of the
// window tests' precompiled header (pch-testgui.h).
#pragma once

#include "pch-core.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
