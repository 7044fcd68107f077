// The text layer of a PDF, for a brief: the service takes note text, and a PDF's bytes read as
// UTF-8 would be noise. A PDF without a text layer answers "" and is left out by the caller.

export async function pdfText(bytes: Uint8Array): Promise<string> {
  const pdfjs = await import('pdfjs-dist');
  const doc = await pdfjs.getDocument({ data: bytes, isEvalSupported: false }).promise;
  const pages: string[] = [];
  for (let number = 1; number <= doc.numPages; number += 1) {
    const page = await doc.getPage(number);
    const content = await page.getTextContent();
    pages.push(
      content.items
        .map((item) => ('str' in item ? item.str + (item.hasEOL ? '\n' : '') : ''))
        .join('')
        .trim(),
    );
  }
  await doc.destroy();
  return pages.filter((page) => page !== '').join('\n\n');
}
