// Zevur Ovid captures in the fake service: an unscripted `black_hole.ingest` task ends "done"
// with a capture note built from what the client sent. (Consumer results, the trait batches
// included, wait in memory.mjs's per-consumer queues.)

const CARRIERS = { png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image', pdf: 'doc', docx: 'doc', txt: 'text', '': 'web' };

export function createTraitsRoutes() {
  // The final answer of an unscripted capture: the note names the asset the bytes go to.
  function blackHoleScript(body) {
    if (body?.name !== 'black_hole.ingest') return null;
    const params = body.params ?? {};
    const name = typeof params.filename === 'string' && params.filename !== '' ? params.filename : 'capture.bin';
    const stem = name.replace(/\.[^.]*$/, '') || name;
    const ext = typeof params.ext === 'string' ? params.ext.toLowerCase() : '';
    const carrier = typeof params.mode === 'string' ? params.mode : (CARRIERS[ext] ?? 'doc');
    const asset = `Zevur Ovid/Assets/${name}`;
    const preview = `#capture #${carrier} ${stem}`;
    const markdown = [
      '---',
      'type: capture',
      `title: "${stem}"`,
      'created_at: "2026-05-04T09:30:00Z"',
      'status: raw',
      'confidence: 0.5',
      `quor:carrier_type: ${carrier}`,
      `quor:original_file: "![[${asset}]]"`,
      `quor:capture_platform: ${params.device_platform ?? 'unknown'}`,
      '---',
      `# ${stem}`,
      '',
      `Captured ${name} (${Buffer.from(String(params.content ?? ''), 'base64').length} bytes).`,
      '',
    ].join('\n');
    return {
      frames: [],
      final: { status: 'done', result: { status: 'success', markdown, crystal_path: `Zevur Ovid/${stem}.md`, asset_paths: [asset], preview } },
    };
  }

  return { blackHoleScript };
}
