-- Who may do what with stored objects: anyone reads a public bucket's objects; an approved session
-- writes only its own avatar, "{uid}/avatar.{png|jpg|webp}", in the profile pictures.
CREATE FUNCTION orvel_rules.own_avatar(p_bucket text, p_name text, p_owner uuid) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = ''
AS $$
  SELECT p_bucket = 'profile-images' AND v.me IS NOT NULL AND p_owner = v.me
         AND p_name IN (v.me::text || '/avatar.png', v.me::text || '/avatar.jpg', v.me::text || '/avatar.webp')
  FROM (SELECT orvel_rules.me() AS me) v
$$;
GRANT EXECUTE ON FUNCTION orvel_rules.own_avatar(text, text, uuid) TO authenticated;

CREATE POLICY buckets_read ON storage.buckets FOR SELECT TO anon, authenticated USING (true);
CREATE POLICY objects_public_read ON storage.objects FOR SELECT TO anon, authenticated
  USING (EXISTS (SELECT 1 FROM storage.buckets b WHERE b.id = bucket_id AND b.public));
CREATE POLICY avatars_insert ON storage.objects FOR INSERT TO authenticated
  WITH CHECK (orvel_rules.own_avatar(bucket_id, name, owner));
CREATE POLICY avatars_update ON storage.objects FOR UPDATE TO authenticated
  USING (orvel_rules.own_avatar(bucket_id, name, owner))
  WITH CHECK (orvel_rules.own_avatar(bucket_id, name, owner));
