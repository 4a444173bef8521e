// Encodes texts with the reference JavaScript tokenizer, for the tokenizer's
// test to compare ids with: node tokenizer_oracle.mjs <package entry> <definition> <texts>
// The texts file is a JSON list of strings; the ids come out as a JSON list of lists.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [, , entry, definitionPath, textsPath] = process.argv;
const { Tokenizer } = await import(pathToFileURL(entry).href);
const definition = JSON.parse(readFileSync(definitionPath, 'utf8'));
const texts = JSON.parse(readFileSync(textsPath, 'utf8'));
const tokenizer = new Tokenizer(definition, {});
process.stdout.write(JSON.stringify(texts.map((text) => Array.from(tokenizer.encode(text).ids, Number))));
