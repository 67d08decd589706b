#!/usr/bin/env bash
# dump-vs-sqlite3.sh [-n RUNS] [-b BINDIR] DB [TABLE [ID PARENT CAPTION]]
#
# Times `vesker-run --dump` of a form holding one TBrennikNavigator over a
# self-referencing table against the sqlite3 shell printing the same three
# columns, in turn in each run (which goes first alternates), so that a busy
# machine slows both alike. Prints, per run and as medians: both times, their
# ratio and both peak resident sizes (MiB).
#
# Defaults: TABLE tree, ID id, PARENT parent_id, CAPTION name (the table
# bench_brennik generates in $TMPDIR/brennik_bench; make-fs-tree.sh's table is
# `fs id parent_id name`), 3 runs, BINDIR build/default/bin of this tree.
set -euo pipefail

runs=3
bindir="$(cd "$(dirname "$0")/.." && pwd)/build/default/bin"
while getopts "n:b:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    b) bindir=$OPTARG ;;
    *) sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ] && [ $# -ne 2 ] && [ $# -ne 5 ]; then
  sed -n '2,13s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
db=$(realpath "$1")
table=${2:-tree}
id=${3:-id}
parent=${4:-parent_id}
caption=${5:-name}
[ -f "$db" ] || { echo "$0: no database $db" >&2; exit 1; }
run="$bindir/vesker-run"
[ -x "$run" ] || { echo "$0: no $run (build the default preset first)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "$0: sqlite3 not found" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dump-vs-sqlite3.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Texts in a form are quoted with '', doubled inside; identifiers in SQL
# with "", doubled inside.
formtext() { printf "'%s'" "${1//\'/\'\'}"; }
sqlname() { printf '"%s"' "${1//\"/\"\"}"; }

cat >"$work/dump.form" <<EOF
object DumpForm: TForm
  Width = 400
  Height = 300
  object Database: TSQLiteConnection
    DatabaseName = $(formtext "$db")
    ReadOnly = True
    Connected = True
  end
  object Rows: TTable
    Connection = Database
    TableName = $(formtext "$table")
    Active = True
  end
  object RowsSource: TDataSource
    DataSet = Rows
  end
  object Tree: TBrennikNavigator
    Width = 380
    Height = 280
    FieldID = $(formtext "$id")
    FieldShow = $(formtext "$caption")
    FieldParent = $(formtext "$parent")
    DataSource = RowsSource
    Active = True
  end
end
EOF
query="SELECT $(sqlname "$id"), $(sqlname "$parent"), $(sqlname "$caption") FROM $(sqlname "$table")"

# Runs a command with its output in a file; prints "SECONDS KB".
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out" 2>"$work/stderr" || {
    echo "$0: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  tail -n 1 "$work/time"
}

vesker() { timed "$work/dump.txt" "$run" --dump "$work/dump.form"; }
shell() { timed "$work/sqlite.txt" sqlite3 -batch -readonly "$db" "$query"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-4s %10s %10s %7s %12s %12s\n' run vesker_s sqlite3_s ratio vesker_MiB sqlite3_MiB
: >"$work/rows"
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then v=$(vesker); s=$(shell); else s=$(shell); v=$(vesker); fi
  read -r vt vk <<<"$v"
  read -r st sk <<<"$s"
  ratio=$(awk -v a="$vt" -v b="$st" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-4s %10s %10s %7s %12d %12d\n' "$i" "$vt" "$st" "$ratio" $((vk / 1024)) $((sk / 1024))
  echo "$vt $st $ratio $vk $sk" >>"$work/rows"
done
nodes=$(sed -n 's/^tree Tree count=\([0-9]*\).*/\1/p' "$work/dump.txt" | head -n 1)
printf '%-4s %10s %10s %7s %12d %12d\n' median \
  "$(cut -d' ' -f1 "$work/rows" | median)" "$(cut -d' ' -f2 "$work/rows" | median)" \
  "$(cut -d' ' -f3 "$work/rows" | median)" \
  $(($(cut -d' ' -f4 "$work/rows" | median | cut -d. -f1) / 1024)) \
  $(($(cut -d' ' -f5 "$work/rows" | median | cut -d. -f1) / 1024))
echo "rows printed by sqlite3: $(wc -l <"$work/sqlite.txt"); nodes in the dump: ${nodes:-?}"
