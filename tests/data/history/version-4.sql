-- A history file as the fourth layout wrote it: two uploads with search keys, a delete address and an expiry,
-- and no content hash.
CREATE TABLE entries (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 file_path TEXT NOT NULL, file_name TEXT NOT NULL, folder TEXT NOT NULL,
 size INTEGER NOT NULL, uploaded_at INTEGER NOT NULL,
 account TEXT NOT NULL, api_host TEXT NOT NULL, album_id TEXT,
 viewer_url TEXT NOT NULL, direct_url TEXT NOT NULL, medium_url TEXT NOT NULL, thumb_url TEXT NOT NULL,
 name_key TEXT NOT NULL DEFAULT '', folder_key TEXT NOT NULL DEFAULT '', delete_url TEXT, expires_at INTEGER);
CREATE VIRTUAL TABLE search USING fts5(name_key, folder_key, content='entries', content_rowid='id',
 tokenize='trigram case_sensitive 1', detail=none);
CREATE INDEX entries_keys_by_id ON entries(id, name_key, folder_key);
INSERT INTO entries VALUES (3, '/home/ann/Holiday 2026/beach.jpg', 'beach.jpg', '/home/ann/Holiday 2026', 34567,
 1797600060, 'Ann', 'api.corvane.example', 'alb9', 'https://corvane.example/image/b2',
 'https://i.corvane.example/b2.jpg', 'https://i.corvane.example/b2.md.jpg', 'https://i.corvane.example/b2.th.jpg',
 'beach.jpg', '/home/ann/holiday 2026', 'https://corvane.example/delete/b2/k', 1805376060);
INSERT INTO entries VALUES (7, '/srv/scans/receipt.webp', 'receipt.webp', '/srv/scans', 99, 1797600120,
 'guest', 'corvane.example', NULL, 'https://corvane.example/image/c5', 'https://i.corvane.example/c5.webp', '', '',
 'receipt.webp', '/srv/scans', NULL, NULL);
INSERT INTO search(search) VALUES ('rebuild');
PRAGMA user_version = 4;
