// The DuckDB peer: one COPY that reads the CSV, hashes the column with DuckDB's own string functions
// and sha256, and writes the CSV, with 8 threads.
//
// usage: node peer_duckdb.mjs INPUT OUTPUT COLUMN

import { DuckDBInstance } from "@duckdb/node-api";

const [input, output, column] = process.argv.slice(2);
const quote = (name) => '"' + name.replaceAll('"', '""') + '"';
const literal = (text) => "'" + text.replaceAll("'", "''") + "'";

const instance = await DuckDBInstance.create(":memory:", { threads: "8" });
const connection = await instance.connect();
const c = quote(column);
// e: white space removed anywhere, lower-cased; valid when it has one at sign, a local part and a
// domain part with a full stop.
await connection.run(`
  COPY (
    SELECT * EXCLUDE (e) REPLACE (
      CASE WHEN regexp_full_match(e, '[^@]+@[^@]*\\.[^@]*') THEN sha256(e) ELSE '' END AS ${c})
    FROM (
      SELECT *, lower(regexp_replace(coalesce(${c}, ''), '\\s', '', 'g')) AS e
      FROM read_csv(${literal(input)}, header = true, all_varchar = true, delim = ',', quote = '"',
                    escape = '"', strict_mode = false)
    )
  ) TO ${literal(output)} (HEADER, DELIMITER ',');
`);
connection.closeSync();
