-- A history file as the first layout wrote it: three uploads, no search columns.
CREATE TABLE entries (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 file_path TEXT NOT NULL, file_name TEXT NOT NULL, folder TEXT NOT NULL,
 size INTEGER NOT NULL, uploaded_at INTEGER NOT NULL,
 account TEXT NOT NULL, api_host TEXT NOT NULL, album_id TEXT,
 viewer_url TEXT NOT NULL, direct_url TEXT NOT NULL, medium_url TEXT NOT NULL, thumb_url TEXT NOT NULL);
INSERT INTO entries VALUES (1, '/home/ann/Pictures/Ärger.PNG', 'Ärger.PNG', '/home/ann/Pictures', 1200, 1797600000,
 'guest', 'corvane.example', NULL, 'https://corvane.example/image/a1', 'https://i.corvane.example/a1.png', '', '');
INSERT INTO entries VALUES (2, '/home/ann/Holiday 2026/beach.jpg', 'beach.jpg', '/home/ann/Holiday 2026', 34567,
 1797600060, 'Ann', 'api.corvane.example', 'alb9', 'https://corvane.example/image/b2',
 'https://i.corvane.example/b2.jpg', 'https://i.corvane.example/b2.md.jpg', 'https://i.corvane.example/b2.th.jpg');
INSERT INTO entries VALUES (5, '/srv/scans/receipt.webp', 'receipt.webp', '/srv/scans', 99, 1797600120,
 'Ann', 'api.corvane.example', NULL, 'https://corvane.example/image/c5', 'https://i.corvane.example/c5.webp', '', '');
PRAGMA user_version = 1;
