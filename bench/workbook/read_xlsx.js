// The npm xlsx peer: reads the whole workbook in node with dense sheets and walks every row of the
// first sheet once.
//
// usage: node read_xlsx.js XLSX

const XLSX = require("xlsx");

const workbook = XLSX.readFile(process.argv[2], { dense: true });
const sheet = workbook.Sheets[workbook.SheetNames[0]];
let rows = 0;
let cells = 0;
// Dense sheets are an array of rows in this version, and carry them in "!data" in later ones.
const data = Array.isArray(sheet) ? sheet : sheet["!data"] || [];
for (const row of data) {
    rows += 1;
    if (row) for (const cell of row) if (cell && cell.v !== undefined) cells += 1;
}
console.log(`rows=${rows} cells=${cells}`);
