# Runs at install time (install(CODE) in src/app sets the inputs): writes the panel's
# desktop entry with Exec naming the installed program by its absolute path, so a launch
# from the menu works where the install's bin folder is not on PATH (~/.local/bin on a
# first login). The prefix is the one this install uses (cmake --install --prefix,
# CPack's), so it is only known here, not when the build was configured.
#
# Inputs: KZD_DESKTOP_TEMPLATE (the entry with @KZD_PANEL_EXEC@), KZD_DESKTOP_STAGE (the
# file written in the build tree, then installed), KZD_BINDIR and KZD_DATADIR (as
# GNUInstallDirs gives them, relative to the prefix or absolute).

foreach(input KZD_DESKTOP_TEMPLATE KZD_DESKTOP_STAGE KZD_BINDIR KZD_DATADIR)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "InstallDesktopEntry.cmake: ${input} is not set")
    endif()
endforeach()

function(kzd_install_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(path "${dir}")
    else()
        set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

kzd_install_path(bindir "${KZD_BINDIR}")
kzd_install_path(datadir "${KZD_DATADIR}")
# KZD_PROGRAM, when set, names the program the entry starts (kzd-station's entry).
if(NOT DEFINED KZD_PROGRAM)
    set(KZD_PROGRAM kzd-panel)
endif()
set(program "${bindir}/${KZD_PROGRAM}")

# The Exec key's own rules: a program path holding a reserved character goes in double
# quotes, with ", `, $ and \ escaped by a backslash inside them; % is doubled, since it
# starts a field code; and the value as a whole is a string, whose backslashes are
# doubled once more.
if(program MATCHES "[\n\r]")
    message(FATAL_ERROR "The install prefix holds a line break, which a desktop entry's "
                        "Exec cannot name: ${program}")
endif()
set(exec "${program}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")

set(KZD_PANEL_EXEC "${exec}")
configure_file("${KZD_DESKTOP_TEMPLATE}" "${KZD_DESKTOP_STAGE}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${KZD_DESKTOP_STAGE}")
