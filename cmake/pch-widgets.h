// The core headers and the widget headers the windows use, compiled once per
// target as a precompiled header.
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
