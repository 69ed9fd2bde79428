#pragma once

#include "StartupOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The program's command line: help plus the four options in the order the
// help text lists them, and the options that Qt's application objects take
// out of the command line themselves (-platform, -style, -reverse, ...),
// hidden from the help: the command line is read before the application
// object exists, and every Qt program accepts those. --help-all lists them.
enum class QtOptionsInHelp { Hidden, Listed };
void addProgramOptions(QCommandLineParser &parser, QtOptionsInHelp qtOptionsInHelp = QtOptionsInHelp::Hidden);

// Adds the program's options to parser and parses arguments (the program's
// name first) as the program reads its command line: one-dash words are long
// options where they are Qt's own ("-platform", "-style"), and short options
// otherwise, in Qt's standard way ("-theme" is unknown). False on an error,
// which parser.errorText() tells.
bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments);

// Adds the program's options to parser and reads the command line into it,
// before any application object exists: QApplication needs a display, and
// help or a mistyped option must be answered without one. When the command
// line asks for help or is in error, the help text or the error is printed,
// as QCommandLineParser::process() prints them, and the process ends there.
void readCommandLine(QCommandLineParser &parser, int &argc, char **argv);

// What a processed command line sets before the window exists: the theme, and
// the serial port and the TCP framing when they are given (otherwise the
// window's own defaults stay in force).
StartupOptions startupOptions(const QCommandLineParser &parser);

// The page to show once the window is up, when the option is given.
std::optional<QString> startPage(const QCommandLineParser &parser);

// What the program tells the terminal when the page option names no page.
QString unknownPageMessage(const QString &page);

// The arguments the program was started with, as text. On Windows they are
// split again from the wide command line, because the narrow vector that
// main() receives has already lost every character outside the ANSI code page
// (a Chinese serial port name, for one).
QStringList commandLineArguments(int argc, char **argv);

// "dark" in any case, with blanks around it, selects the dark theme; every
// other value the light one.
bool isDarkTheme(const QString &themeValue);
