#!/usr/bin/env python3
"""The release build of the quick start needs only what `tools/setup.sh build` installs.

Configures that build (Release, without the tests) in a scratch directory and looks up the
Debian package of every file and directory that CMake found for it (the compiler and its
tools, headers, libraries, programs: each a FILEPATH or PATH entry of CMakeCache.txt). Each
must come from a package of the build list (`tools/setup.sh --list build`), from a package
that one of those depends on, or from a package that every Debian has (priority required or
essential: a minimal root holds them). A new find in CMakeLists.txt whose package is not in
the build list fails here, in every test run, instead of on a user's fresh machine.

    build_packages_test.py CMAKE SOURCE

Skipped (exit code 77, "skipped: ...") where dpkg is missing: the packages are Debian's.
"""

import os
import shutil
import subprocess
import sys
import tempfile

# Cache entries that are no input of the build: where it installs, and the pkg-config that
# CMake's FindOpenSSL asks when it is there and does without when it is not.
NOT_NEEDED = ("CMAKE_INSTALL_", "PKG_CONFIG_EXECUTABLE")
# The directories that merged /usr makes one with their /usr namesakes: dpkg knows a file
# under the name its package ships.
MERGED = ("/bin/", "/sbin/", "/lib/", "/lib64/")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, check=False, **kwargs)


def cache_paths(cache):
    """The FILEPATH and PATH entries of a CMakeCache.txt that name something on disk."""
    found = {}
    with open(cache, encoding="utf-8") as lines:
        for line in lines:
            name, _, rest = line.rstrip("\n").partition(":")
            kind, _, value = rest.partition("=")
            if kind not in ("FILEPATH", "PATH") or name.startswith(NOT_NEEDED):
                continue
            if value.startswith("/") and os.path.exists(value):
                found[name] = value
    return found


def names_of(path):
    """The names under which dpkg may know a file: as found, with its directory's links
    resolved, wholly resolved, and each in its merged-/usr spelling."""
    names = [path, os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path)),
             os.path.realpath(path)]
    for name in list(names):
        for short in MERGED:
            if name.startswith("/usr" + short):
                names.append(name[len("/usr"):])
            elif name.startswith(short):
                names.append("/usr" + name)
    return list(dict.fromkeys(names))


def owners(paths):
    """Each path's packages, from one dpkg-query -S over all the names of all the paths."""
    all_names = sorted({name for path in paths for name in names_of(path)})
    listing = run(["dpkg-query", "-S", *all_names]).stdout
    by_name = {}
    for line in listing.splitlines():
        if line.startswith("diversion "):
            continue
        packages, sep, name = line.partition(": ")
        if sep:
            by_name.setdefault(name, set()).update(
                package.strip().split(":")[0] for package in packages.split(","))
    result = {}
    for path in paths:
        result[path] = next((by_name[name] for name in names_of(path) if name in by_name),
                            set())
    return result


def installed_packages():
    """Every installed package: (priority, essential, provides, depends), by name."""
    fields = "${Package}\t${db:Status-Status}\t${Priority}\t${Essential}\t${Provides}\t" \
             "${Depends}, ${Pre-Depends}\n"
    packages = {}
    for line in run(["dpkg-query", "-W", "-f", fields]).stdout.splitlines():
        name, status, priority, essential, provides, depends = line.split("\t")
        if status == "installed":
            packages[name] = (priority, essential, provides, depends)
    return packages


def relation_names(relations):
    """The package names of a Depends or Provides field, every alternative included."""
    for relation in relations.replace("|", ",").split(","):
        name = relation.strip().split(" ")[0].split(":")[0]
        if name:
            yield name


def allowed_packages(build_list, packages):
    """The build list's installed packages with all they depend on, and the packages that
    every Debian has."""
    providers = {}
    for name, (_, _, provides, _) in packages.items():
        for virtual in relation_names(provides):
            providers.setdefault(virtual, set()).add(name)
    allowed = set()
    todo = [name for name in build_list if name in packages]
    while todo:
        name = todo.pop()
        if name in allowed:
            continue
        allowed.add(name)
        for wanted in relation_names(packages[name][3]):
            todo.extend({wanted} & packages.keys() | providers.get(wanted, set()))
    base = {name for name, (priority, essential, _, _) in packages.items()
            if priority == "required" or essential == "yes"}
    return allowed, base


def main():
    cmake, source = sys.argv[1], sys.argv[2]
    if not shutil.which("dpkg-query"):
        print("skipped: dpkg-query is missing: no Debian host, whose packages the build list"
              " names")
        return 77
    setup = run([os.path.join(source, "tools", "setup.sh"), "--list", "build"])
    build_list = setup.stdout.split()
    if setup.returncode != 0 or not build_list:
        print(f"FAILED: tools/setup.sh --list build: {setup.stderr.strip()}")
        return 1
    # The quick start's own configure step, with the compiler it would choose.
    env = {key: value for key, value in os.environ.items() if key not in ("CC", "CXX")}
    with tempfile.TemporaryDirectory() as build:
        configure = run([cmake, "-S", source, "-B", build, "-G", "Ninja",
                         "-DCMAKE_BUILD_TYPE=Release", "-DTARV_TESTS=OFF"], env=env)
        if configure.returncode != 0:
            print("FAILED: the release build does not configure:")
            print(configure.stdout + configure.stderr)
            return 1
        found = cache_paths(os.path.join(build, "CMakeCache.txt"))
    packages = installed_packages()
    allowed, base = allowed_packages(build_list, packages)
    owned = owners(found.values())
    failures = 0
    for name, path in sorted(found.items()):
        have = owned[path]
        if have & allowed:
            have, how = have & allowed, "build list"
        elif have & base:
            have, how = have & base, "every Debian"
        else:
            failures += 1
            how = "NOT IN THE BUILD LIST"
        print(f"{name}={path}: {', '.join(sorted(have)) or 'no package'} ({how})")
    if failures:
        print(f"FAILED: {failures} of the release build's finds come from packages that "
              "tools/setup.sh build does not install, nor one of its packages depends on "
              f"(the build list: {' '.join(build_list)}); add each one's package there")
        return 1
    print(f"the release build needs only the build list: {' '.join(build_list)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
