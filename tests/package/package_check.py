#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Checks of the Debian package and of `cmake --install`, run on the built tree.

usage:
  package_check.py build    BUILD_DIR WORK_DIR VERSION CPACK
      makes the packages with CPack into WORK_DIR/cpack, checks their file names and unpacks them
      with dpkg-deb -x into WORK_DIR/root (they are never installed)
  package_check.py contents WORK_DIR VERSION LICENSE
      the packages' control fields and dependencies, their exact trees, file modes and owners, the
      desktop entry (desktop-file-validate), the icons, the licence text, the changelog, the manual
      pages and the Python module importing and playing from the unpacked tree
  package_check.py lintian  WORK_DIR VERSION
      Debian's package checker, at its default level, finds nothing to report in either package
  package_check.py install  BUILD_DIR WORK_DIR CMAKE
      `cmake --install --strip` into WORK_DIR/prefix gives the same tree, byte for byte, as the
      package gives under /usr

The other checks of the unpacked bundles (lv2info, the framework's hosting, lilv) are the host
tests themselves, pointed at WORK_DIR/root by tests/package/CMakeLists.txt.

The packages are surla and, when the build has the Python module (SURLA_PYTHON_PACKAGE=1 in the
environment), python3-surla.
"""
import gzip
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import sysconfig
import xml.etree.ElementTree as ElementTree

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
# Libraries the framework loads itself when it opens a window, which dpkg-shlibdeps cannot see.
LOADED_FOR_A_WINDOW = ["libX11.so.6", "libXext.so.6"]
PYTHON_PACKAGE = os.environ.get("SURLA_PYTHON_PACKAGE") == "1"
PYTHON_DIR = "usr/lib/python3/dist-packages/surla"
PYTHON_FILES = ["__init__.py", "__init__.pyi", "_checks.py", "_events.py", "_surla.pyi", "dataset.py", "py.typed",
                "_surla" + sysconfig.get_config_var("EXT_SUFFIX")]


class Failure(Exception):
    pass


def check(condition, message, detail=""):
    """Passes or fails one check; detail is shown only when it fails."""
    if not condition:
        raise Failure(message + (f"\n  {detail}" if detail else ""))
    print("ok: " + message)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=900, **options)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def architecture():
    # A cross build's package names its architecture; the machine's own is dpkg's.
    return os.environ.get("SURLA_PACKAGE_ARCHITECTURE") or run(["dpkg", "--print-architecture"]).strip()


def package_file(work, version, name="surla"):
    return os.path.join(work, "cpack", f"{name}_{version}_{architecture()}.deb")


def package_files(work, version):
    names = ["surla"] + (["python3-surla"] if PYTHON_PACKAGE else [])
    return {name: package_file(work, version, name) for name in names}


def expected_tree():
    """Every file the package holds, below the root."""
    machine = {"amd64": "x86_64", "arm64": "aarch64"}.get(architecture(), architecture())
    files = {
        "usr/bin/surla": 0o755,
        "usr/bin/surla-render": 0o755,
        "usr/lib/lv2/Surla.lv2/manifest.ttl": 0o644,
        "usr/lib/lv2/Surla.lv2/dsp.ttl": 0o644,
        "usr/lib/lv2/Surla.lv2/ui.ttl": 0o644,
        "usr/lib/lv2/Surla.lv2/libSurla.so": 0o644,
        f"usr/lib/vst3/Surla.vst3/Contents/{machine}-linux/Surla.so": 0o644,
        "usr/lib/vst3/Surla.vst3/Contents/Resources/moduleinfo.json": 0o644,
        "usr/share/applications/surla.desktop": 0o644,
        "usr/share/icons/hicolor/scalable/apps/surla.svg": 0o644,
        "usr/share/doc/surla/copyright": 0o644,
        "usr/share/doc/surla/changelog.gz": 0o644,
        "usr/share/man/man1/surla.1.gz": 0o644,
        "usr/share/man/man1/surla-render.1.gz": 0o644,
    }
    for size in ICON_SIZES:
        files[f"usr/share/icons/hicolor/{size}x{size}/apps/surla.png"] = 0o644
    if PYTHON_PACKAGE:
        files.update({f"{PYTHON_DIR}/{name}": 0o644 for name in PYTHON_FILES})
        files["usr/share/doc/python3-surla/copyright"] = 0o644
        files["usr/share/doc/python3-surla/changelog.gz"] = 0o644
    return files


def files_below(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.lstat(path)
    return found


# ---- build -------------------------------------------------------------------------------------

def build(build_dir, work, version, cpack):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run([cpack, "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
         "-B", os.path.join(work, "cpack")], cwd=build_dir)
    debs = sorted(f for f in os.listdir(os.path.join(work, "cpack")) if f.endswith(".deb"))
    wanted = sorted(os.path.basename(deb) for deb in package_files(work, version).values())
    check(debs == wanted, f"CPack makes the packages {', '.join(wanted)} ({debs})")
    for deb in package_files(work, version).values():
        run(["dpkg-deb", "-x", deb, os.path.join(work, "root")])
    print(f"unpacked into {os.path.join(work, 'root')}")


# ---- contents ----------------------------------------------------------------------------------

def needed_libraries(path):
    """The sonames an ELF file asks the dynamic linker for."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-d", path]))


def owning_packages(sonames):
    """For each soname, the installed packages that ship a file of that name in a library folder
    (for a cross build, the packages of its system root, each unpacked in a tree of its own)."""
    owners = {soname: set() for soname in sonames}
    sysroot = os.environ.get("SURLA_PACKAGE_SYSROOT")
    if sysroot:
        trees = os.path.join(sysroot, ".debian")
        for package in os.listdir(trees):
            for folder, _, names in os.walk(os.path.join(trees, package)):
                relative = "/" + os.path.relpath(folder, os.path.join(trees, package))
                for name in set(names) & set(owners):
                    if re.search(r"/lib(64)?(/[^/]+-linux-gnu)?$", relative):
                        owners[name].add(package)
        return owners
    found = subprocess.run(["dpkg", "-S"] + ["*/" + soname for soname in sonames],
                           capture_output=True, text=True, timeout=300).stdout
    for line in found.splitlines():
        names, path = line.split(": ", 1)
        folder, name = os.path.split(path)
        if name in owners and re.search(r"/lib(64)?(/[^/]+-linux-gnu)?$", folder):
            owners[name].update(n.split(":")[0] for n in names.split(", "))
    return owners


def check_control(deb, version, name="surla", section="sound"):
    fields = dict(re.findall(r"^(\S+): (.*)$", run(["dpkg-deb", "-f", deb]), re.MULTILINE))
    check(fields.get("Package") == name, f"the package is named {name} ({fields.get('Package')})")
    check(fields.get("Version") == version, f"its version is the build's, {version} ({fields.get('Version')})")
    check(fields.get("Architecture") == architecture(), f"it is built for {architecture()}")
    check(fields.get("Section") == section, f"it is filed under {section}")
    check(re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", fields.get("Maintainer", "")) is not None,
          f"it names a maintainer with an address ({fields.get('Maintainer')})")
    check(fields.get("Description", "").strip() != "", "it has a description")
    return {re.split(r"[\s(]", alternative.strip())[0]
            for dependency in fields.get("Depends", "").split(",")
            for alternative in dependency.split("|") if alternative.strip()}


def check_binaries(root, depends, owner):
    # Each shared library a program, plug-in or module needs comes from a package that the package
    # holding it depends on, as dpkg-shlibdeps found them.
    elves = sorted(path for path in files_below(root)
                   if open(os.path.join(root, path), "rb").read(4) == b"\x7fELF")
    expected = "two programs, two plug-ins and the Python module" if PYTHON_PACKAGE else "two programs and two plug-ins"
    check(len(elves) == (5 if PYTHON_PACKAGE else 4), f"ELF files: {expected} ({elves})")
    needed = {path: needed_libraries(os.path.join(root, path)) for path in elves}
    owners = owning_packages(sorted({soname for sonames in needed.values() for soname in sonames} |
                                    set(LOADED_FOR_A_WINDOW)))
    unmet = [soname for soname in LOADED_FOR_A_WINDOW if not owners[soname] & depends["surla"]]
    check(not unmet, f"the libraries a window needs, {', '.join(LOADED_FOR_A_WINDOW)}, come from packages it depends on",
          f"not met (library, packages that have it): {[(soname, sorted(owners[soname])) for soname in unmet]}")
    for path in elves:
        check(".symtab" not in run(["readelf", "-S", os.path.join(root, path)]), f"{path} is stripped")
        unmet = [soname for soname in needed[path] if not owners[soname] & depends[owner[path]]]
        check(needed[path] and not unmet,
              f"{path} needs {', '.join(needed[path])}, each from a package the package depends on",
              f"not met (library, packages that have it): {[(soname, sorted(owners[soname])) for soname in unmet]}")


def check_tree(root, debs):
    wanted = expected_tree()
    found = files_below(root)
    check(sorted(found) == sorted(wanted), "the package holds exactly the programs, bundles, desktop entry, icons, licence, changelog and manual pages",
          f"missing: {sorted(set(wanted) - set(found))}, extra: {sorted(set(found) - set(wanted))}")
    wrong = {path: oct(stat.st_mode & 0o7777) for path, stat in found.items() if stat.st_mode & 0o7777 != wanted[path]}
    check(not wrong, "programs are 755, every other file 644", f"other modes: {wrong}")

    listing = [line for deb in debs for line in run(["dpkg-deb", "-c", deb]).splitlines()]
    check(all(line.split()[1] == "root/root" for line in listing), "every entry belongs to root")
    folders = [line.split()[0] for line in listing if line.startswith("d")]
    check(all(mode == "drwxr-xr-x" for mode in folders), "every folder is 755")


def check_desktop_entry(root):
    entry = os.path.join(root, "usr/share/applications/surla.desktop")
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and result.stdout.strip() == "", "desktop-file-validate accepts the desktop entry",
          result.stdout + result.stderr)
    keys = dict(re.findall(r"^([A-Za-z]+)=(.*)$", open(entry, encoding="utf-8").read(), re.MULTILINE))
    check(keys.get("Name") == "Surla" and keys.get("Type") == "Application", "it is the application Surla")
    command = keys.get("Exec", "").split()[0]
    check(os.access(os.path.join(root, "usr/bin", command), os.X_OK), f"it runs {command}, found in /usr/bin")
    check(keys.get("Icon") == "surla", "it shows the icon surla")
    check(keys.get("StartupWMClass") == "Surla", "it matches the window's class, Surla")
    check("AudioVideo" in keys.get("Categories", "").split(";"), "it is listed under sound and video")


def check_icons(root):
    icons = os.path.join(root, "usr/share/icons/hicolor")
    for size in ICON_SIZES:
        data = open(os.path.join(icons, f"{size}x{size}/apps/surla.png"), "rb").read()
        width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
        check(data[:8] == b"\x89PNG\r\n\x1a\n" and (width, height, depth, colour) == (size, size, 8, 6),
              f"the {size} px icon is an RGBA PNG of {size} x {size} ({width} x {height})")
    svg = ElementTree.parse(os.path.join(icons, "scalable/apps/surla.svg")).getroot()
    box = svg.get("viewBox", "").split()
    check(svg.tag == "{http://www.w3.org/2000/svg}svg" and len(box) == 4 and box[2] == box[3],
          f"the scalable icon is a square SVG ({box})")


def check_licence(root, licence):
    text = open(os.path.join(root, "usr/share/doc/surla/copyright"), encoding="utf-8").read()
    check(open(licence, encoding="utf-8").read() in text, "the copyright file carries the whole AGPL text")
    for part in ("JUCE", "VST3 SDK", "LV2 headers", "SIL Open Font License", "FFTW", "Highway"):
        check(part in text, f"it names {part}")


def check_changelog(root, version):
    # The packaged changelog is the repository's, and its newest entry is this version's.
    packaged = gzip.decompress(open(os.path.join(root, "usr/share/doc/surla/changelog.gz"), "rb").read())
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "changelog")
    check(packaged == open(source, "rb").read(), "the packaged changelog is packaging/changelog")
    newest = run(["dpkg-parsechangelog", "-l", source, "-SVersion"]).strip()
    check(newest == version, f"the changelog's newest entry is for this version, {version} ({newest})",
          "a new version needs its entry at the top of packaging/changelog")
    versions = run(["dpkg-parsechangelog", "-l", source, "--all", "-SVersion"]).split()
    check(len(versions) == len(set(versions)), f"each version has one entry ({versions})")


def program(root, name):
    """The command that runs an unpacked program: under the emulator for a cross build's package."""
    return shlex.split(os.environ.get("SURLA_PACKAGE_EMULATOR", "")) + [os.path.join(root, "usr/bin", name)]


def manual_text(path):
    """The manual page as man shows it, in plain ASCII text."""
    result = subprocess.run(["man", "--warnings", "-E", "ascii", "-l", path], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ, MANWIDTH="200"))
    check(result.returncode == 0 and result.stderr.strip() == "", f"man shows {os.path.basename(path)} without warnings",
          result.stderr)
    return re.sub(r".\x08", "", result.stdout)


def check_manuals(root, version):
    # Each page is made from its own program's --help: every option the program lists is in its
    # page, the page names no option the program lacks, and it carries the program's version.
    for name in ("surla", "surla-render"):
        page = manual_text(os.path.join(root, f"usr/share/man/man1/{name}.1.gz"))
        usage = run(program(root, name) + ["--help"])
        options = lambda text: set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text))
        check(options(page) == options(usage), f"{name}(1) names the options of {name} --help",
              f"only in the page: {sorted(options(page) - options(usage))}, "
              f"only in --help: {sorted(options(usage) - options(page))}")
        check(re.search(rf"^NAME\n\s+{re.escape(name)} - \S", page, re.MULTILINE) is not None,
              f"{name}(1) begins with the program's name and what it does")
        check(run(program(root, name) + ["--version"]) == f"{name} {version}\n",
              f"{name} --version gives {name} {version}")
        check(version in page.splitlines()[-1], f"{name}(1) is the page of version {version}",
              page.splitlines()[-1])


def owners(debs):
    """The package each file comes from, by its path below the root."""
    owner = {}
    for name, deb in debs.items():
        for line in run(["dpkg-deb", "-c", deb]).splitlines():
            path = line.split()[-1]
            owner[os.path.normpath(path.lstrip("./"))] = name
    return owner


def check_python_package(deb, root, version):
    depends = check_control(deb, version, "python3-surla", "python")
    fields = dict(re.findall(r"^(\S+): (.*)$", run(["dpkg-deb", "-f", deb]), re.MULTILINE))
    major, minor = sys.version_info[:2]
    for needed in (f"python3 (>= {major}.{minor})", f"python3 (<< {major}.{minor + 1})", "python3-numpy",
                   "python3-soundfile"):
        check(needed in fields.get("Depends", ""), f"python3-surla depends on {needed}")
    for optional in ("python3-distributed", "python3-h5py", "python3-torch"):
        check(optional in fields.get("Suggests", ""), f"python3-surla suggests {optional}")
    result = subprocess.run([sys.executable, "-c", "import surla; synth = surla.Synth(); "
                             "audio = synth.render([(60, 100, 0.0, 0.1)], 0.2); "
                             "print(surla.__file__, audio.shape, float(abs(audio).max()))"],
                            env=dict(os.environ, PYTHONPATH=os.path.join(root, os.path.dirname(PYTHON_DIR))),
                            capture_output=True, text=True, timeout=300)
    check(result.returncode == 0 and result.stdout.startswith(os.path.join(root, PYTHON_DIR))
          and "(2, 9600)" in result.stdout,
          "the unpacked module imports and plays a note", result.stdout + result.stderr)
    return depends


def contents(work, version, licence):
    debs = package_files(work, version)
    root = os.path.join(work, "root")
    depends = {"surla": check_control(debs["surla"], version)}
    if PYTHON_PACKAGE:
        depends["python3-surla"] = check_python_package(debs["python3-surla"], root, version)
    check_tree(root, list(debs.values()))
    check_binaries(root, depends, owners(debs))
    check_desktop_entry(root)
    check_icons(root)
    check_licence(root, licence)
    check_changelog(root, version)
    check_manuals(root, version)


# ---- lintian -----------------------------------------------------------------------------------

def lintian(work, version):
    for deb in package_files(work, version).values():
        result = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True,
                                timeout=900)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPOXN]: ", line)]
        check(result.returncode == 0 and not tags, f"lintian finds nothing to report in {os.path.basename(deb)}",
              "\n  ".join(tags) or result.stdout + result.stderr)


# ---- install -----------------------------------------------------------------------------------

def install(build_dir, work, cmake):
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    run([cmake, "--install", build_dir, "--prefix", prefix, "--strip"])
    installed = files_below(prefix)
    packaged = files_below(os.path.join(work, "root", "usr"))
    check(sorted(installed) == sorted(packaged) and installed, "cmake --install lays out the package's files",
          f"only installed: {sorted(set(installed) - set(packaged))}, only packaged: {sorted(set(packaged) - set(installed))}")
    for path in sorted(installed):
        same = open(os.path.join(prefix, path), "rb").read() == open(os.path.join(work, "root", "usr", path), "rb").read()
        executable = bool(installed[path].st_mode & 0o111) == bool(packaged[path].st_mode & 0o111)
        check(same and executable, f"{path} is the same file in both")


def main():
    commands = {"build": (build, 4), "contents": (contents, 3), "install": (install, 3), "lintian": (lintian, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != commands[sys.argv[1]][1] + 2:
        print(__doc__)
        return 2
    function, _ = commands[sys.argv[1]]
    try:
        function(*sys.argv[2:])
    except Failure as failure:
        print("FAIL: " + str(failure))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
